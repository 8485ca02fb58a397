export default function FileUploadPage() {
  return <h1 className="p-6 text-xl font-bold">File Upload</h1>;
}
