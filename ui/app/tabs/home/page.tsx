import { NewTesmorButton } from "@/shared/components/NewTesmorButton";
import { AuthLayout } from "@/shared/components/frame/AuthLayout";

export default function HomePage() {
  return (
    <AuthLayout>
      <div className="flex items-center justify-between p-6">
        <h1 className="text-xl font-bold">Home</h1>
        <NewTesmorButton />
      </div>
    </AuthLayout>
  );
}
