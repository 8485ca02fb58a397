import { AuthLayout } from "@/shared/components/frame/AuthLayout";

export default function HomePage() {
  return (
    <AuthLayout>
      <div className="flex h-full items-center justify-center">
        <h1 className="text-xl font-semibold">Home</h1>
      </div>
    </AuthLayout>
  );
}
