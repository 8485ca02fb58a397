import { AuthLayout } from "@/shared/components/frame/AuthLayout";

export default function HomePage() {
  return (
    <AuthLayout>
      <h1 className="p-6 text-xl font-bold">Home</h1>
    </AuthLayout>
  );
}
